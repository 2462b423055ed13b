// The binary trace. While tracing is on (COMD traceOptions bit 1) every clTrace appends one record
// {length, trace id, seconds since the process started} and its data to log/kivtrace.log under the home
// directory; with traceOptions bit 0 as well the record is also shown on the status window. The serial
// adapters' buffer exchanges go per slot into log/slot<N>.log, switched on by marker files.
#pragma once

#include <cstdint>

// Records one step. `component` is not recorded (the library always passes 93). Does nothing while
// traceOptions bit 1 is clear. The first call of the process calls clTraceInit.
void clTrace(unsigned long component, unsigned long traceId, const void* data, unsigned long length);

// Opens the trace file (again) for appending when traceOptions bit 1 is set; a file that cannot be
// opened leaves tracing without a file. Always 0.
int clTraceInit();
// Closes the trace file if it is open. Always 0.
int clTraceTerm();

// One record into slot `slot`'s trace file (slots 0 to 8). A slot is traced while log/slot<N>.trc
// exists; each record opens and closes log/slot<N>.log. Without slot<N>.trc the slot's records are
// dropped, and unless log/sio.trc exists the slot stays off for the rest of the process.
void SlotTrace(int slot, uint32_t traceId, const void* data, uint32_t length);
