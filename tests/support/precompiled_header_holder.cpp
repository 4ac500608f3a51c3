// Holds the suites' precompiled GoogleTest header (see CMakeLists.txt); never run.
int main() { return 0; }
