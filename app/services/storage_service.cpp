#include "app/services/storage_service.h"
