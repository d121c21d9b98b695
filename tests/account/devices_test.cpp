#include "account_fixture.h"
