// The window's own texts in the string tables of quorvel.rc, a table per
// language; the system loads the one of the user interface's language.
#pragma once

#define IDS_TIP_CHECKBOX1 101
#define IDS_TIP_CHECKBOX2 102
#define IDS_TIP_CHECKBOX3 103
#define IDS_TIP_LABEL1 104
#define IDS_SHOW_NO_MORE 110
#define IDS_COUNTS 111
#define IDS_COUNTS_NOT_DONE 112
#define IDS_STOPPED 113
#define IDS_NOT_SHOWN 114
#define IDS_MORE 115
#define IDS_COPY_LIST 116
#define IDS_CHOOSE_FILES 120
#define IDS_TIM_IMAGES 121
#define IDS_ALL_FILES 122
#define IDS_PATCH_ONE 130
#define IDS_PATCH_SEVERAL 131
