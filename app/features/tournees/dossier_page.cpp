#include "app/features/tournees/dossier_page.h"
