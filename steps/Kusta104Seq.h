// The control-unit cyclogram step's language, for its tests.
#pragma once

// Reads the cyclograms of text: their count, or -1 after the message (in
// the status line and the log) with *errPos the offset where reading
// stopped. With execute 0 only checks (syntax, contacts); else loads each
// cyclogram into its KUSTA104 unit.
int ParseCyclograms(const char* text, int* errPos, int execute);
