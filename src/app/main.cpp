#include "app/entry.h"

int main() { return tandrel::app::run_tandrel(); }
