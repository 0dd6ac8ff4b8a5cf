// The cluster of one ctest run: `start STATE` (the fixture's set-up, owned by the ctest process
// that runs it) and `stop STATE` (its clean-up).
#include "tests/support/PgCluster.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "start") == 0)
        return testsupport::PgCluster::StartForRun(QString::fromLocal8Bit(argv[2]), ::getppid());
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0)
        return testsupport::PgCluster::StopForRun(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: %s start|stop STATE-FILE\n", argv[0]);
    return 2;
}
