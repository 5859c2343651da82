// The process entry.
#include "runtime/hle.h"

int main(int argc, char** argv)
{
    return hle_main(argc, argv);
}
