// Start-up of the kavri program; the shell and the command table plug in here.
int main() { return 0; }
