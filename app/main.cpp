/*
 * Hands the command line to RunFenlimar, whose return becomes the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return fenlimar::RunFenlimar(argc, argv); }
