// plantillas: spells a batch of whole numbers itself and loads the command line proper
// (libplantillas_cli.so, beside it) for everything else, so that `words integer` over a file
// starts without Qt, the report engine and the server, whose loading would be most of its time.
#include "cli/WordsInteger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

void* CommandLine() {
    static void* const module = [] {
        // Found through this program's run path ($ORIGIN), never the working folder.
        void* m = dlopen("libplantillas_cli.so", RTLD_NOW | RTLD_LOCAL);
        if (!m) {
            std::fprintf(stderr, "plantillas: %s\n", dlerror());
            std::exit(2);
        }
        return m;
    }();
    return module;
}

template <class F> F Entry(const char* name) {
    void* f = dlsym(CommandLine(), name);
    if (!f) {
        std::fprintf(stderr, "plantillas: %s\n", dlerror());
        std::exit(2);
    }
    return reinterpret_cast<F>(f);
}

int OtherLine(std::string_view line, std::string& out) {
    using Line = int (*)(const char*, std::size_t, std::string*);
    static const Line answer = Entry<Line>("plantillas_integer_line");
    return answer(line.data(), line.size(), &out);
}

// `plantillas [--db X] words integer [--db X]` with nothing else: values on standard input and
// no option that `words integer` would read. Anything more (values, --help, other options) is
// the command line's to parse.
bool IntegerBatch(int argc, char** argv) {
    const char* expected[] = {"words", "integer"};
    int matched = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc && argv[i + 1][0] != '-') {
            ++i;
            continue;
        }
        if (std::strncmp(argv[i], "--db=", 5) == 0) continue;
        if (matched == 2 || std::strcmp(argv[i], expected[matched]) != 0) return false;
        ++matched;
    }
    return matched == 2;
}

} // namespace

int main(int argc, char** argv) {
    if (IntegerBatch(argc, argv)) return cli::WordsInteger({}, true, OtherLine);
    using Main = int (*)(int, char**);
    return Entry<Main>("plantillas_main")(argc, argv);
}
