#!/bin/sh
# Kills a workflow runtime 200 times at seeded points and checks that every
# run still ends exactly once (see stenza/tests/crash_campaign_test.cpp).
# Usage: scripts/crash_campaign.sh [build dir] [kills] [seed]
# A failure prints its seed; run again with that seed to replay it.
set -eu
build=${1:-build/dev}
kills=${2:-200}
seed=${3:-20261217}
echo "crash campaign: $kills kills, seed $seed"
STENZA_CRASH_KILLS=$kills STENZA_CRASH_SEED=$seed TZ=UTC \
  "$build/stenza/stenza_tests" --gtest_filter='CrashCampaignTest.*'
