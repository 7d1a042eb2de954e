/* The floor: a process that only returns 0. */
int main(void) { return 0; }
