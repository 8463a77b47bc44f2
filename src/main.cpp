/*
 * The program's entry point; the exit status comes from main_task.
 */
#include "run/run.h"

int main() { return varnel::main_task(); }
