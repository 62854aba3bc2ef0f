function compare_tables(fileA, fileB)
  % Compares two files of run_table.m bit for bit (outputs by their bytes, the printed text line
  % for line) and prints one line per run; ends with an error when any run differs.
  a = load(fileA); b = load(fileB);
  bad = 0;
  sets = {'results', 'dres'};
  for s = 1:2
    ra = a.(sets{s}); rb = b.(sets{s});
    for i = 1:numel(ra)
      same = strcmp(ra{i}.text, rb{i}.text);
      for k = 1:numel(ra{i}.out)
        x = ra{i}.out{k}; y = rb{i}.out{k};
        same = same && isequal(size(x), size(y)) && isequal(class(x), class(y)) && ...
               isequal(typecast(x(:), 'uint32'), typecast(y(:), 'uint32'));
      end
      printf('%s %2d: %s (%d text lines)\n', sets{s}, i, ifelse_str(same), ...
             numel(strfind(ra{i}.text, "\n")));
      bad = bad + !same;
    end
  end
  if bad
    error('compare_tables: %d runs differ', bad);
  end
  printf('all %d runs bit-identical\n', numel(a.results) + numel(a.dres));
end

function s = ifelse_str(b)
  if b
    s = 'identical';
  else
    s = 'DIFFERENT';
  end
end
