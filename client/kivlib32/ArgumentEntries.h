// The keyword list of a call ({name, value} pairs) as argument entries of the request record, and the
// values of a get-values request back into the caller's list.
#pragma once

#include "client/kivlib32.h"
#include "core/requests/AppMessage.h"

namespace kivlib32 {

// Fills the record's data area with one entry per argument and sets nargs. A null (or empty) name
// gives an entry the server ignores; a text keyword (TextKeywords.h) gives a string entry with the
// text its value points to; any other keyword an integer entry with the value's low 32 bits. With
// `forGet` (I/O control 302) the server fills the values in, so no caller buffer is read.
// Returns 0, 325 for a negative count, 321 for more entries than fit, or 334 for a null list, a name
// of more than 31 characters, a null text buffer, or a text that does not end inside its buffer.
int encodeArguments(const PosArg* args, int count, bool forGet, _AppMessage& record);

// After a successful get-values: every named argument takes its entry's value, an int into `value`,
// a text into the caller's buffer (the pointer stays as it was). `args` and `count` are those that
// encodeArguments accepted.
void writeBackArguments(const _AppMessage& record, PosArg* args, int count);

}  // namespace kivlib32
