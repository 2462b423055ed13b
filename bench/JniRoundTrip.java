package com.zun.vesk.bench;

import com.zun.vesk.Native;
import com.zun.vesk.PosArg;

/**
 * The Java half of the kivjni round-trip benchmark: after a warm-up, times `trips` PosIOCtl 302 calls
 * on handle 0 with {"msgLimit", 0}, as an application asks for its queue's values, and prints each in
 * microseconds, one a line.
 */
public final class JniRoundTrip {
    public static void main(String[] argv) {
        int warmUp = Integer.parseInt(argv[0]);
        int trips = Integer.parseInt(argv[1]);
        if (Native.initialize("JNIBENCH", "bench.res", null, 0) != 0) {
            System.err.println("initialize failed: " + Native.errno());
            System.exit(1);
        }
        PosArg[] args = {new PosArg("msgLimit", 0)};
        for (int i = 0; i < warmUp; i++) Native.ioctl(0, 302, args, 1);
        long[] nanos = new long[trips];
        for (int i = 0; i < trips; i++) {
            long begin = System.nanoTime();
            if (Native.ioctl(0, 302, args, 1) < 0) {
                System.err.println("ioctl 302 failed: " + Native.errno());
                System.exit(1);
            }
            nanos[i] = System.nanoTime() - begin;
        }
        Native.term();
        StringBuilder out = new StringBuilder();
        for (long n : nanos) out.append(n / 1000.0).append('\n');
        System.out.print(out);
    }
}
