// Where the program's pictures are installed.

#ifndef VOMRA_GUI_DATADIR_H
#define VOMRA_GUI_DATADIR_H

const char *data_dir();

#endif
