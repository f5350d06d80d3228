/* A tiny shared library for the library-loading tests. */
int test_module_answer(void) { return 42; }
