// Process entry of the multi-call program.
int main() { return 255; }
