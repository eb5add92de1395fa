#include "parisp.h"

int main(int argc, char** argv) { return parisp_main(argc, argv); }
