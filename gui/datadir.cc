#include "gui/datadir.h"

const char *data_dir()
{
    return VOMRA_DATA_DIR;
}
