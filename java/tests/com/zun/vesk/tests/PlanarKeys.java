package com.zun.vesk.tests;

import com.zun.vesk.KeyListener;
import com.zun.vesk.Native;
import com.zun.vesk.PosArg;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A Java application on the simulated terminal: initialises, opens and acquires the planar keyboard, says
 * "ready", prints the three keys pressed next ("key <hex> shift <n>"), then hooks the keyboard and prints
 * what its listener hears of a Caps Lock change ("hooked <key> <action>"), and ends cleanly ("clean").
 */
public final class PlanarKeys {
    private static final int ONLINE = 0x420D;
    private static final int KEY = 0x4202;
    private static final int KEYBOARD_ONLINE = 0x81 << 8 | 9; // slot 0, port 0, address 0x81, class 9
    private static final int CAPS_LOCK_KEY = 100;

    private static void fail(String what) {
        System.out.println("FAILED: " + what + " (errno " + Native.errno() + ")");
        System.exit(1);
    }

    /** The next queue message {pid, msg, mp1, mp2} accepted by `msg` (and `mp1` when not -1). */
    private static int[] awaitMessage(int msg, int mp1) {
        long end = System.nanoTime() + 20_000_000_000L;
        byte[] m = new byte[16];
        while (System.nanoTime() < end) {
            int n = Native.read(0, m);
            if (n < 0) fail("read of the queue");
            if (n != 16) continue;
            int[] q = {Native.bytesToInt(m, 0), Native.bytesToInt(m, 4), Native.bytesToInt(m, 8),
                Native.bytesToInt(m, 12)};
            if (q[1] == msg && (mp1 == -1 || q[2] == mp1)) return q;
        }
        fail("no message " + Integer.toHexString(msg));
        return null;
    }

    public static void main(String[] argv) throws Exception {
        if (Native.initialize("JAVAE2E", "planar.res", new PosArg[] {new PosArg("readTimeout", 100)}, 1) != 0)
            fail("initialize");
        awaitMessage(ONLINE, KEYBOARD_ONLINE);
        PosArg[] where = {
            new PosArg("slotNumber", 0), new PosArg("portNumber", 0), new PosArg("deviceNumber", 0x81)};
        int handle = Native.open("KEYBOARD", "PosKeyboard", where, 3);
        if (handle <= 0) fail("open");
        if (Native.ioctl(handle, 301, null, 0) < 0) fail("acquire");
        PosArg[] limit = {new PosArg("msgLimit", 0)};
        if (Native.ioctl(0, 302, limit, 1) < 0) fail("queue values");
        System.out.println("msgLimit " + limit[0].getValue());
        System.out.println("ready");
        System.out.flush();

        for (int i = 0; i < 3; i++) {
            int[] q = awaitMessage(KEY, -1);
            System.out.printf("key %02x shift %d%n", q[3] & 0xFF, (q[3] >> 8) & 0xFF);
        }

        List<String> heard = new ArrayList<>();
        KeyListener listener = (key, action, repeat, lParam) -> {
            synchronized (heard) {
                heard.add("hooked " + key + " " + action);
                heard.notifyAll();
            }
            return true;
        };
        int[] map = new int[256];
        Arrays.fill(map, -1);
        map[0x45] = CAPS_LOCK_KEY;
        if (!Native.hookKeyboard(listener, map)) fail("hookKeyboard");
        Native.setCapsLock(true);
        synchronized (heard) {
            long end = System.currentTimeMillis() + 20_000;
            while (heard.size() < 2 && System.currentTimeMillis() < end) heard.wait(100);
            for (String h : heard) System.out.println(h);
        }
        if (!Native.unhookKeyboard()) fail("unhookKeyboard");
        if (Native.close(handle) < 0) fail("close");
        if (Native.term() < 0) fail("term");
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals("kivjni keyboard")) fail("the keyboard thread is still attached");
        }
        System.out.println("clean");
    }
}
