/*
 * Checks that CrearObjeto stores the new object's address in the caller's pointer before the
 * constructor runs, and that LiberarObjeto destroys the object and nulls the pointer. The helper
 * structs copy the global pointers while they are being constructed, so the tests can compare what
 * a constructor saw with the final address.
 */
#include "module/CrearObjeto.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Primero;
struct Segundo;
Primero* gPrimero = nullptr;
Segundo* gSegundo = nullptr;

// Its creation handler runs inside the constructor, as a data module's does.
struct Primero {
    Primero() : visto(gPrimero) { ++vivos; }
    ~Primero() { --vivos; }
    Primero* visto;
    static inline int vivos = 0;
};

struct Segundo {
    Segundo() : primero(gPrimero), propio(gSegundo) {}
    Primero* primero;
    Segundo* propio;
};

struct Fallido {
    Fallido() { throw std::runtime_error("sin servidor"); }
};
Fallido* gFallido = nullptr;

TEST(CrearObjeto, TheReferenceIsSetBeforeTheConstructorRuns) {
    plantillas::CrearObjeto(gPrimero);
    EXPECT_EQ(Primero::vivos, 1);
    plantillas::CrearObjeto(gSegundo);
    EXPECT_EQ(gPrimero->visto, gPrimero);
    EXPECT_EQ(gSegundo->propio, gSegundo);
    EXPECT_EQ(gSegundo->primero, gPrimero); // later objects use earlier ones

    plantillas::LiberarObjeto(gSegundo);
    plantillas::LiberarObjeto(gPrimero);
    EXPECT_EQ(gPrimero, nullptr);
    EXPECT_EQ(Primero::vivos, 0);
    plantillas::LiberarObjeto(gPrimero); // an empty reference: nothing
}

// The pointer already holds an address when the constructor throws, so it has to be nulled again
// before the exception reaches the caller.
TEST(CrearObjeto, AConstructorThatRaisesLeavesTheReferenceEmpty) {
    EXPECT_THROW(plantillas::CrearObjeto(gFallido), std::runtime_error);
    EXPECT_EQ(gFallido, nullptr);
}

} // namespace
