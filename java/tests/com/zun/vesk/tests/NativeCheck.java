package com.zun.vesk.tests;

import com.zun.vesk.KeyListener;
import com.zun.vesk.Native;
import com.zun.vesk.PosArg;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The natives of com.zun.vesk.Native over the stand-in kivlib32 of java/tests/JniFakeKivlib32.cpp. Prints
 * each failed check and exits 1 when there was one.
 */
public final class NativeCheck {
    private static final List<String> failures = new ArrayList<>();
    private static final int POSERR_SYS_INVALID_LENGTH = 318;

    private static void check(boolean condition, String what) {
        if (!condition) failures.add(what);
    }

    private static void checkEquals(Object expected, Object actual, String what) {
        check(expected == null ? actual == null : expected.equals(actual),
            what + ": expected <" + expected + "> got <" + actual + ">");
    }

    /** What the stand-in library was given in the call before this one. */
    private static String described() {
        StringBuffer text = new StringBuffer(512);
        PosArg[] args = {new PosArg("describe", text)};
        Native.ioctl(1, 302, args, 1);
        String s = ((StringBuffer) args[0].getValue()).toString();
        int end = s.indexOf('\0');
        return end < 0 ? s : s.substring(0, end);
    }

    private static boolean eventually(java.util.function.BooleanSupplier condition)
        throws InterruptedException {
        long end = System.nanoTime() + 10_000_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end) return false;
            Thread.sleep(2);
        }
        return true;
    }

    private static void marshalling() {
        checkEquals(0, Native.initialize("JNICHECK", "check.res", new PosArg[] {new PosArg("int", 7)}, 1),
            "initialize");
        checkEquals("int=7;", described(), "initialize's arguments");

        // Every kind of value, a null element, and a count beyond the array's end.
        PosArg[] args = {
            new PosArg("int", 5),
            new PosArg("str", "abc"),
            null,
            new PosArg("bytes", new byte[] {3, 10, 20, 30}),
            new PosArg("zero16", new StringBuffer(16)),
            new PosArg("other", new Object()),
            new PosArg("nothing", null),
        };
        checkEquals(0, Native.ioctl(1, 301, args, 8), "ioctl 301");
        checkEquals("int=5;str='abc';<null>=0;bytes=030a141e;zero16=ok;other=0;nothing=0;<null>=0;",
            described(), "marshalled arguments");
        // No copy-back but after 302.
        checkEquals(5, args[0].getValue(), "int after 301");
        check(Arrays.equals(new byte[] {3, 10, 20, 30}, (byte[]) args[3].getValue()), "bytes after 301");

        checkEquals(
            1, Native.open("KEYBOARD", "PosKeyboard", new PosArg[] {new PosArg("str", "x")}, 1), "open");
        checkEquals("KEYBOARD/PosKeyboard:str='x';", described(), "open's arguments");
    }

    private static void copyBack() {
        PosArg nullNamed = new PosArg("<null>", 1);
        PosArg[] args = {
            new PosArg("int", 5),
            new PosArg("bytes", new byte[] {3, 10, 20, 30}),
            new PosArg("zero16", new StringBuffer(16)),
            new PosArg("swap", new byte[] {1}),
            null,
            nullNamed,
        };
        checkEquals(0, Native.ioctl(1, 302, args, 6), "ioctl 302");
        checkEquals(11, args[0].getValue(), "int written back");
        check(Arrays.equals(new byte[] {3, 11, 21, 31}, (byte[]) args[1].getValue()), "bytes written back");
        String text = args[2].getValue().toString();
        checkEquals(16, text.length(), "StringBuffer length after 302");
        check(text.startsWith("written by lib"), "StringBuffer text after 302: " + text);
        checkEquals(99, args[3].getValue(), "a value the library replaced");
        checkEquals(1, nullNamed.getValue(), "an element named <null> is skipped");
    }

    private static void readAndWrite() {
        byte[] buffer = new byte[6];
        checkEquals(6, Native.read(1, buffer), "read");
        checkEquals("ABCDEF", new String(buffer), "bytes read");
        checkEquals(-1, Native.read(7, buffer), "failed read");
        checkEquals(317, Native.errno(), "errno after a failed read");

        byte[] out = {1, 2, 3, 4};
        checkEquals(-1, Native.write(1, out, 5), "write beyond the array");
        checkEquals(POSERR_SYS_INVALID_LENGTH, Native.errno(), "errno after a write beyond the array");
        checkEquals(-1, Native.write(1, out, -1), "write of a negative length");
        checkEquals(POSERR_SYS_INVALID_LENGTH, Native.errno(), "errno after a negative length");
        checkEquals(3, Native.write(1, out, 3), "write");
        checkEquals("write=3:010203", described(), "bytes written");

        int[] five = new int[5];
        checkEquals(0, Native.version(five), "version");
        check(Arrays.equals(new int[] {2, 1, 3, 0, 0}, five), "version into 5: " + Arrays.toString(five));
        int[] two = new int[2];
        Native.version(two);
        check(Arrays.equals(new int[] {2, 1}, two), "version into 2: " + Arrays.toString(two));

        checkEquals((short) 0x1234, Native.bytesToShort(new byte[] {0x34, 0x12}, 0), "bytesToShort");
        checkEquals(0x04030201, Native.bytesToInt(new byte[] {1, 2, 3, 4}, 0), "bytesToInt");
        checkEquals(
            0xFFFFFF80, Native.bytesToInt(new byte[] {0, (byte) 0x80, -1, -1, -1}, 1), "bytesToInt at 1");
        boolean thrown = false;
        try {
            Native.bytesToInt(new byte[] {1, 2, 3, 4}, 1);
        } catch (ArrayIndexOutOfBoundsException e) {
            thrown = true;
        }
        check(thrown, "bytesToInt beyond the array throws");
        checkEquals(-1, Native.getPosNreadTimeout(), "getPosNreadTimeout");
    }

    static final class Listener implements KeyListener {
        final List<int[]> keys = new ArrayList<>();
        volatile boolean swallow;
        volatile boolean fail;

        @Override
        public synchronized boolean processKey(int key, int action, int repeatCount, int lParam) {
            keys.add(new int[] {key, action, repeatCount, lParam});
            if (fail) throw new IllegalStateException("listener failed");
            return swallow;
        }

        synchronized int count() { return keys.size(); }

        synchronized int[] last() { return keys.get(keys.size() - 1); }
    }

    private static boolean keyboardThreadAlive() {
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals("kivjni keyboard")) return true;
        }
        return false;
    }

    private static void hook() throws InterruptedException {
        KeyHands.install();
        Listener listener = new Listener();
        int[] map = new int[256];
        Arrays.fill(map, -1);
        map[0x1E] = 65;
        check(!Native.hookKeyboard(listener, new int[255]), "a map of 255 entries is refused");
        check(!Native.hookKeyboard(new Object(), map), "a listener without processKey is refused");
        check(Native.hookKeyboard(listener, map), "hookKeyboard");
        check(!Native.hookKeyboard(listener, map), "a second hookKeyboard is refused");

        // Swallowed: the listener hears it and nothing after the hook does.
        listener.swallow = true;
        KeyHands.press(0x1E, false);
        KeyHands.press(0x1E, true);
        check(eventually(() -> listener.count() == 2), "swallowed keys reach the listener");
        int[] up = listener.last();
        checkEquals(65, up[0], "key number");
        checkEquals(2, up[1], "key going up");
        checkEquals(1, up[2], "repeat count");
        checkEquals(0xC01E0001, up[3], "lParam");
        // Passed on: heard by the listener and by the hook after it, unchanged.
        listener.swallow = false;
        KeyHands.press(0x1E, false);
        check(eventually(() -> KeyHands.passed() == 1), "a key the listener declines is passed on");
        checkEquals(0x001E0001, KeyHands.lastPassedLParam(), "passed on unchanged");
        checkEquals(3, listener.count(), "listener heard the key it declined");
        // Not mapped: passed on without the listener.
        KeyHands.press(0x30, false);
        check(eventually(() -> KeyHands.passed() == 2), "an unmapped key is passed on");
        checkEquals(0x00300001, KeyHands.lastPassedLParam(), "unmapped key unchanged");
        checkEquals(3, listener.count(), "listener never hears an unmapped key");
        // A listener that throws: the exception is dropped and the key passed on.
        listener.fail = true;
        listener.swallow = true;
        KeyHands.press(0x1E, false);
        check(eventually(() -> KeyHands.passed() == 3), "a key whose listener threw is passed on");
        listener.fail = false;

        check(keyboardThreadAlive(), "the keyboard thread is attached while hooked");
        check(Native.unhookKeyboard(), "unhookKeyboard");
        check(!Native.unhookKeyboard(), "a second unhookKeyboard");
        KeyHands.remove();
        check(!keyboardThreadAlive(), "the keyboard thread is gone after unhooking");
    }

    /** A listener that stays in its call until released. */
    static final class HeldListener implements KeyListener {
        final java.util.concurrent.CountDownLatch entered = new java.util.concurrent.CountDownLatch(1);
        final java.util.concurrent.CountDownLatch release = new java.util.concurrent.CountDownLatch(1);

        @Override
        public boolean processKey(int key, int action, int repeatCount, int lParam) {
            entered.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return true;
        }
    }

    /**
     * With another hook after ours, unhookKeyboard on one thread while the listener's call is under way on
     * the keyboard thread: the listener's reference stays until that call has returned.
     */
    private static void unhookWhileTheListenerRuns() throws InterruptedException {
        KeyHands.install();
        HeldListener listener = new HeldListener();
        int[] map = new int[256];
        Arrays.fill(map, -1);
        map[0x1E] = 65;
        check(Native.hookKeyboard(listener, map), "hookKeyboard for the held listener");
        KeyHands.press(0x1E, false);
        check(listener.entered.await(10, java.util.concurrent.TimeUnit.SECONDS), "the held listener is called");
        java.util.concurrent.atomic.AtomicBoolean unhooked = new java.util.concurrent.atomic.AtomicBoolean();
        Thread other = new Thread(() -> unhooked.set(Native.unhookKeyboard()));
        other.start();
        other.join(300);
        check(!unhooked.get(), "unhookKeyboard waits for the listener's call under way");
        listener.release.countDown();
        other.join(10_000);
        check(unhooked.get(), "unhookKeyboard returns once the listener's call has returned");
        KeyHands.remove();
    }

    private static void capsLock() {
        KeyHands.setCapsLockToggled(false);
        check(Native.setCapsLock(false), "setCapsLock(false)");
        checkEquals(0, KeyHands.injected(), "no strokes when nothing changes");
        check(Native.setCapsLock(true), "setCapsLock(true)");
        checkEquals(2, KeyHands.injected(), "Caps Lock down and up on a change");
        Native.setCapsLock(true);
        checkEquals(2, KeyHands.injected(), "no strokes the second time");
        Native.setCapsLock(false);
        checkEquals(4, KeyHands.injected(), "and back");
    }

    public static void main(String[] argv) throws Exception {
        marshalling();
        copyBack();
        readAndWrite();
        hook();
        unhookWhileTheListenerRuns();
        capsLock();
        checkEquals(0, Native.term(), "term");
        for (String f : failures) System.out.println("FAILED: " + f);
        System.out.println(failures.isEmpty() ? "all checks passed" : failures.size() + " checks failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
