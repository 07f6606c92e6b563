// Owns the precompiled header that the test binaries share.
int main() { return 0; }
