// The floor of a process start: the same build, the same flags, no work.
int main() {}
