select 'it''s; fine', "a""b", [x y], `q` -- c;
from t /* a; /* b */ */ where x = :p and y = $$a;b$$;
select E'\\' || q'[z]' # m
{ informix } go
