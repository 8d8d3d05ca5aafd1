// Shared interface kit: context-menu.
"use strict";
