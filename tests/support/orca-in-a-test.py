# Debian's screen reader, started by its own launcher (/usr/bin/orca) with its default settings, for one
# test desktop: under a process name of its own and without the launcher's refusal to start while another
# of the user's screen readers runs. The launcher finds its others by the process name "orca" (and its
# --replace ends them all), so the tests' screen readers, each on its own desktop, and a developer's own
# never see or end one another.
import importlib.machinery
import importlib.util
import sys

LAUNCHER = "/usr/bin/orca"

loader = importlib.machinery.SourceFileLoader("orca_launcher", LAUNCHER)
launcher = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(launcher)

set_process_name = launcher.setProcessName
launcher.setProcessName = lambda _name: set_process_name("pelm-test-orca")
launcher.otherOrcas = lambda: []
sys.exit(launcher.main())
