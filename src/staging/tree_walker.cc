#include "staging/tree_walker.h"
