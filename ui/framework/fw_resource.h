// Access to the program's resources: dialog templates, toolbars and strings.
#pragma once

#include <windows.h>

#include <vector>

#include "fw_string.h"
#include "fw_types.h"

HINSTANCE FwResourceHandle();
void FwSetResourceHandle(HINSTANCE instance);

CString FwLoadString(UINT id);

// A dialog template from the resources (DLGTEMPLATE or DLGTEMPLATEEX); nullptr when missing.
const DLGTEMPLATE* FwLoadDialogTemplate(UINT id);
// A copy of a template made into a child window's template (no caption or frame, WS_CHILD,
// DS_CONTROL, WS_EX_CONTROLPARENT), for dialog bars and property pages. Empty when missing.
std::vector<unsigned char> FwChildDialogTemplate(UINT id);
// Caption and size (in dialog units) of a template.
CString FwDialogTemplateCaption(const DLGTEMPLATE* tmpl);
CSize FwDialogTemplateSize(const DLGTEMPLATE* tmpl);

// An RT_TOOLBAR resource: button size and the command id of each button (0 for a separator).
struct FwToolbarResource {
    int width = 0;
    int height = 0;
    std::vector<UINT> ids;
};
bool FwLoadToolbarResource(UINT id, FwToolbarResource& out);
