#include "app/features/tournees/tournees_page.h"
