// The application object: shows the dialog modally and ends when it closes.
#pragma once

#include "framework/application.h"

namespace qv::app {

class CQuorvelApp : public fw::CWinAppEx {
 public:
  CQuorvelApp();
  ~CQuorvelApp() override;

  bool InitInstance() override;
};

// The one application object.
extern CQuorvelApp theApp;

}  // namespace qv::app
