package com.zun.vesk;

/** A keyword and its value: an Integer, a String, a StringBuffer, a byte[] or null. */
public class PosArg {
    private final String name;
    private Object value;

    public PosArg(String name, Object value) {
        this.name = name;
        this.value = value;
    }

    public String getName() { return name; }

    public Object getValue() { return value; }

    public void setValue(int value) { this.value = Integer.valueOf(value); }
}
