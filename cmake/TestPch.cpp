// The target that makes the tests' precompiled header: it has nothing of its own to test.
int main() {
    return 0;
}
