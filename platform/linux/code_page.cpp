// Linux: the code page of names and texts. File names are bytes, shown as
// UTF-8 by the terminal and by the box alike.
#include "platform_api.h"

UINT GetACP(void)
{
    return CP_UTF8;
}
