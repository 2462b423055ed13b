package com.zun.vesk.tests;

/** The simulated keyboard of this process and a recorder of what the hooks pass on (test natives). */
final class KeyHands {
    static { System.loadLibrary("kivjnitesthands"); }

    private KeyHands() {}

    static native void install();

    static native void remove();

    static native void press(int scanCode, boolean up);

    static native int passed();

    static native int lastPassedLParam();

    static native void setCapsLockToggled(boolean on);

    static native int injected();
}
