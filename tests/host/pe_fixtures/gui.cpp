// A window program (linked -mwindows): its subsystem is the GUI one.
int main() { return 0; }
