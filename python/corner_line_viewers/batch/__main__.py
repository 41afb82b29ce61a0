"""python3 -m corner_line_viewers.batch: see the package's docstring."""

import sys

from .command_line import main

sys.exit(main())
