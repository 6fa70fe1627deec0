/* The least a started process can be: the C library's start and exit, nothing else. */
int main(void) { return 0; }
