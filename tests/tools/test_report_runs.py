# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""CI's short runs of the report tool's round trip (round_trip.py) and mutation run
(report_mutation.py); each script runs a longer one by itself (see its --help)."""

import os
import sys
import unittest

import report_mutation
import round_trip

ROUND_TRIP_BUGREPORTS = 300
MUTATION_RUNS = 300


class Runs(unittest.TestCase):
    counts = []

    @classmethod
    def tearDownClass(cls):
        # After unittest's "ok", so that a line of its output stays whole.
        for line in cls.counts:
            sys.stderr.write(line + "\n")
    def test_round_trip_through_the_library(self):
        path = os.environ.get("RIL_DOVIX_LIB") or round_trip.find_library()
        if not path:
            self.skipTest("no libril_dovix.so: RIL_DOVIX_LIB names none, build/default has none")
        lines = []
        status, counts = round_trip.run(ROUND_TRIP_BUGREPORTS, 1, round_trip.Library(path),
                                        log=lines.append)
        self.counts.append("round trip: %s" % counts)
        self.assertEqual(0, status, "\n".join(lines))
        self.assertEqual(ROUND_TRIP_BUGREPORTS, counts["bugreports"])

    def test_mutated_inputs_end_with_a_sentence(self):
        lines = []
        failures, counts = report_mutation.run(MUTATION_RUNS, 1, 2, log=lines.append)
        self.counts.append("mutation run: %d runs, %s" % (MUTATION_RUNS, counts))
        self.assertEqual(0, failures, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
