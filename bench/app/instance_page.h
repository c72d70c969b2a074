#pragma once

// The instance page of the whole-program benchmarks: a long static page of 300 cards with
// rounded corners and shadows under a sticky header that holds a text field, enough to scroll
// through and type into. Titled "Instanz <n>" (memory_probe.h).

#include <string>

#include "memory_probe.h"

namespace velmora::bench {

inline std::string instance_page(int index) {
  std::string page = "<!doctype html><html lang=de><meta charset=utf-8><title>" + instance_title(index) +
                     "</title><style>body{font:15px/1.5 sans-serif;margin:0 auto;max-width:860px;padding:24px}"
                     "header{position:sticky;top:0;background:#f4f4f8;padding:8px;border-bottom:1px solid #ccd}"
                     ".karte{border:1px solid #dde;border-radius:8px;padding:12px;margin:12px 0;"
                     "box-shadow:0 1px 3px rgba(0,0,0,.15)}</style><header><h1>" +
                     instance_title(index) +
                     "</h1><textarea id=eingabe rows=2 cols=60></textarea></header>";
  for (int i = 0; i < 300; ++i)
    page += "<div class=karte><h3>Eintrag " + std::to_string(i) +
            "</h3><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
            "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi "
            "ut aliquip ex ea commodo consequat.</p></div>";
  return page + "</html>";
}

}  // namespace velmora::bench
