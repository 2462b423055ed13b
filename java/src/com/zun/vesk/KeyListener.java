package com.zun.vesk;

/** Hears the hooked keys; answers true to swallow the key. */
public interface KeyListener {
    /** action: 1 key down, 2 key up; lParam as the keyboard hook got it. */
    boolean processKey(int key, int action, int repeatCount, int lParam);
}
