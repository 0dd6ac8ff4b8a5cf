#pragma once
// Creation of the module's objects with their module-level reference already set.
#include <new>

namespace plantillas {

// The reference points at the object's memory before its constructor runs, so the creation
// handlers a constructor runs already see it, and later objects may use earlier ones. A
// constructor that raises leaves the reference empty.
template <class T> void CrearObjeto(T*& ref) {
    void* memoria = ::operator new(sizeof(T));
    ref = static_cast<T*>(memoria);
    try {
        ::new (memoria) T();
    } catch (...) {
        ref = nullptr;
        ::operator delete(memoria);
        throw;
    }
}

// Frees what CrearObjeto made and empties the reference; nothing when it is empty.
template <class T> void LiberarObjeto(T*& ref) {
    T* objeto = ref;
    ref = nullptr;
    if (!objeto) return;
    objeto->~T();
    ::operator delete(objeto);
}

} // namespace plantillas
