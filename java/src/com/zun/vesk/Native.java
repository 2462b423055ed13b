package com.zun.vesk;

/** The device API and the keyboard hook, served by the native library kivjni. */
public final class Native {
    static { System.loadLibrary("kivjni"); }

    private Native() {}

    public static native int initialize(
        String applicationName, String resourceFileName, PosArg[] args, int count);

    public static native int open(String deviceName, String deviceClassName, PosArg[] args, int count);

    public static native int ioctl(int handle, int request, PosArg[] args, int count);

    public static native int read(int handle, byte[] buffer);

    public static native int write(int handle, byte[] buffer, int length);

    public static native int close(int handle);

    public static native int term();

    public static native int version(int[] version);

    public static native int errno();

    public static native int bytesToInt(byte[] bytes, int index);

    public static native short bytesToShort(byte[] bytes, int index);

    public static native int getPosNreadTimeout();

    /**
     * Hooks the keyboard: {@code map} gives a key number for each of the 256 scan codes (-1: not handled).
     */
    public static native boolean hookKeyboard(Object listener, int[] map);

    public static native boolean unhookKeyboard();

    public static native boolean setCapsLock(boolean on);
}
