// A plug-in in miniature: one exported function, for the plug-in table tests.
extern "C" int veskTestPluginValue() {
    return 42;
}
