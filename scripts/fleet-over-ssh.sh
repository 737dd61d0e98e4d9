#!/usr/bin/env bash
# The same fleet on several laptops at once: GNU parallel (Debian package
# parallel) runs it on each laptop over ssh and collects each laptop's
# report as reports/<laptop>.json (an earlier run's is removed first, so a
# laptop that could not be reached leaves none). Exits with the number of laptops whose
# fleet did not upgrade every projector.
#   scripts/fleet-over-ssh.sh tech1 tech2 tech3
# What each laptop is given, from the environment (paths on the laptops,
# relative ones from the laptop user's home; no blanks in them):
#   UPGRADER  the program (default /usr/bin/upgrader; a build's program folder works too)
#   LIST      the upgrade list (default /media/usb/upgrade.txt)
#   PORTS     the COM numbers (default 3,4,7)
#   REPORT    where the fleet writes its report (default fleet.json, in the home)
#   FOLDER    the folder in use, when it is not the program's own choice (--folder)
set -u
[ $# -gt 0 ] || { echo "usage: $0 LAPTOP..." >&2; exit 2; }
UPGRADER=${UPGRADER:-/usr/bin/upgrader} LIST=${LIST:-/media/usb/upgrade.txt}
PORTS=${PORTS:-3,4,7} REPORT=${REPORT:-fleet.json} FOLDER=${FOLDER:+--folder $FOLDER}

mkdir -p reports
parallel --tag --line-buffer --jobs 0 \
  "rm -f reports/{}.json; ssh {} $UPGRADER --console $FOLDER --list $LIST --yes --ports $PORTS --report $REPORT;
   s=\$?; scp {}:$REPORT reports/{}.json; exit \$s" ::: "$@"
