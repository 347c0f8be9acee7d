// AddressSanitizer's settings for the fuzz targets, where an input runs in
// a fraction of a millisecond and the sanitizer's bookkeeping would take
// most of it: allocations are not filled with a pattern (a debugging aid,
// not a check), freed memory waits in a quarantine of 16 MiB instead of
// 256 MiB before it is used again (many inputs' worth: a use after free
// within an input is still caught), and an allocation keeps the 8
// innermost calls of where it was made. ASAN_OPTIONS still overrides them.

extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=0:quarantine_size_mb=16:malloc_context_size=8";
}
