// g++ reports float comparisons to the fuzzing engine as well, which libFuzzer does not take;
// they give no guidance worth having, so they go nowhere.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
