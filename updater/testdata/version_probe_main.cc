// A program that only carries a version resource, for the tests that read
// version information in the layouts that other builds write.
int main() { return 0; }
