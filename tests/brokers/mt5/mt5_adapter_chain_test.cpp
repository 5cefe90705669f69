#include "adapter_chain.h"
