// The HID usage page and usage an interface string names, as "Usage Page=FF45 Usage=A000" or
// "Usage=A002 Page=FF45" read them: the text after the first two "=" signs, four hex digits each; the
// page first when "page" (in any case) comes before the first "=". Each "=" read becomes a blank in the
// string. A number always takes four places: those past the string's end count 0.
#pragma once

// Sets what the string names: nothing without "=", only the first number with one.
void ParseInterfaceUsage(char* text, int& usagePage, int& usage);
