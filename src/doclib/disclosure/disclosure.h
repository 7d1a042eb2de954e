// The progressive-disclosure views: L0 guide and index map, L1 resource
// list, L2 outline and manifest, L3 content, and recommendations.
#pragma once

#include "doclib/disclosure/document_views.h"
#include "doclib/disclosure/filter.h"
#include "doclib/disclosure/guide.h"
#include "doclib/disclosure/recommend.h"
#include "doclib/disclosure/resource_list.h"
#include "doclib/disclosure/view_common.h"
