// Resource ids of the list editor tests.
#pragma once

#define IDD_LIST_HOST 400
#define IDC_LIST_EX 1401
