// A timer id that is not a number in range is cast to an integer unchecked.
clearTimeout(NaN);
clearInterval(1e30);
clearTimeout(-1);
