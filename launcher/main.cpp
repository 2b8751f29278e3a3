#include "launcher/app.h"

int main(int argc, char** argv) { return qvn::launcher_main(argc, argv); }
