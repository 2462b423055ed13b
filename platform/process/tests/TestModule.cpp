// A plug-in in miniature: one exported C function, for the library tests.
extern "C" int veskTestModuleAdd(int a, int b) {
    return a + b;
}
