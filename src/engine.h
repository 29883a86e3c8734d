// Start-up and shut-down of the process-wide tables, the same for both programs, the
// tests, the fuzz targets and the bench: move tables, keys, evaluation cache.
#pragma once

// Seeds rand() as every run does, so the keys (and every figure) are the same each time.
void engine_init();
// Releases the tables, including any transposition table made since.
void engine_shutdown();
