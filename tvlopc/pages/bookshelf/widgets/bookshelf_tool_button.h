#pragma once
// The bookshelf's sub-pages use the workspace frame's tool button.
#include "widget/workspace_frame.h"

using BookshelfToolButton = WorkspaceToolButton;
